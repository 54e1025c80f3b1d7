// The native side's pushed events: it evaluates window.__tavrin_event(type, payload) for each. Installed
// before the start sequence runs, so that events arriving while it waits for answers are handled; an
// unknown type is ignored.
import { onUpdate, onTray } from './shell.js';
import { onLog } from './terminal.js';
import { onStatus, onProgress, onReady, onError, onLaunchOptions, onLaunched, onPack } from './play.js';
import { addChat, onChatState } from './chat.js';
import { onServer } from './server.js';

const handlers = {
  status: onStatus,
  progress: onProgress,
  ready: onReady,
  error: onError,
  launched: onLaunched,
  launch_options: onLaunchOptions,
  log: onLog,
  chat: p => addChat(Array.isArray(p.messages) ? p.messages : [], !!p.backlog),
  chat_state: onChatState,
  server: onServer,
  tray: onTray,
  update: onUpdate,
  pack: onPack
};

window.__tavrin_event = function (type, payload) {
  const handler = Object.prototype.hasOwnProperty.call(handlers, type) ? handlers[type] : null;
  if (!handler) return;
  handler(payload == null ? {} : payload);
};
