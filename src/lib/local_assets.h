#pragma once

#include "shell/asset_table.h"

namespace tovane {

// splash/, Brotli-compressed at build time: what the local origin serves.
extern const shell::AssetTable ASSETS;

}  // namespace tovane
