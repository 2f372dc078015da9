#pragma once

#include "shell/asset_table.h"

namespace bridge_test {

// The pages below tests/bridge/pages/, served on the local origin.
extern const shell::AssetTable ASSETS;

}  // namespace bridge_test
