// Joins the help's paragraphs for the system the launcher runs on: a pair is [Windows, elsewhere].
export const helpFor = (parts, windows) => parts.map(p => Array.isArray(p) ? p[windows ? 0 : 1] : p).join('');
