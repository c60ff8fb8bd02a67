// The account, sign-in, Google and billing commands in the command table.
#pragma once

namespace command {
class Table;
}

namespace account {

void add_account_commands(command::Table& t);

}  // namespace account
