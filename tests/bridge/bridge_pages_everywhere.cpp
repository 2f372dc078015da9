// Linked into bridge_window_everywhere in place of the shell's own choice of
// pages: the bridge's scripts go into every top frame, remote ones too, so
// that the test can show the host refusing those pages by itself.

#include "gtk/bridge_gtk.h"

namespace shell {

BridgePages bridge_pages()
{
    return {"", "true"};
}

}  // namespace shell
