#!/bin/sh
# The relay as a program that Wine starts: a Windows test starts Linux programs by a path with an
# extension, and this one finds node by its absolute path (Wine hands its children a path of its own).
exec /usr/bin/node "$(dirname "$0")/relay.mjs" "$@"
