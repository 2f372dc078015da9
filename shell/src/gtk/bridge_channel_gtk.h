/* The names the bridge's web process extension and the host share. Plain C:
 * the extension is built as C, outside the sanitized C++ build, because the
 * engine's web process that loads it is not sanitized. */
#ifndef SHELL_BRIDGE_CHANNEL_GTK_H
#define SHELL_BRIDGE_CHANNEL_GTK_H

/* The isolated script world of the bridge: only there does the extension
 * define the function that reaches the host. */
#define SHELL_BRIDGE_WORLD "shell-bridge"
/* The function, a property of that world's global object:
 * post(text, done) sends `text` to the host and calls done(reply) with the
 * host's answer, or done(null) when there is none. */
#define SHELL_BRIDGE_POST "shellBridgePost"
/* The message to the web view: parameters (tbsay), that is the page's id,
 * whether the calling frame is the page's main frame, the frame's address as
 * the web process sees it, and the call's text. The reply's parameters: (s),
 * the answer's text. */
#define SHELL_BRIDGE_MESSAGE "shell-bridge-call"
#define SHELL_BRIDGE_MESSAGE_TYPE "(tbsay)"
#define SHELL_BRIDGE_REPLY_TYPE "(s)"

/* The host's question to a page, sent once it has committed: the reply, with
 * no parameters, comes once the page's next frame has been painted. It
 * carries no script value, so that asking keeps the script engine out of the
 * host's process. No reply (an error) if the page goes first. */
#define SHELL_PAINTED_MESSAGE "shell-painted"

#endif
