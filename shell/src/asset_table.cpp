#include "shell/asset_table.h"

namespace shell {

Result<std::optional<std::string>> AssetTable::lookup(std::string_view) const
{
    return std::optional<std::string>();
}

}  // namespace shell
