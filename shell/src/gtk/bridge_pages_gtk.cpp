// Which pages the bridge's scripts go into: top frames of the local origin.
// Alone in this file so that a test program can link its own definition and
// show that the host refuses pages outside it by itself.

#include <string>

#include "bridge_gtk.h"

namespace shell {

BridgePages bridge_pages()
{
    return {std::string(kLocalOrigin) + "/*", "location.protocol === \"app:\" && location.host === \"localhost\""};
}

}  // namespace shell
