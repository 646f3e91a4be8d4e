#include "app/commands.hpp"

namespace tessel {

bridge::CommandTable make_command_table() {
    bridge::CommandTable table;
    return table;
}

}  // namespace tessel
