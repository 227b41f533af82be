#pragma once
// Hooks for tests only: the product never calls these. They let a test point the bank-data
// client at a local fake server with its own certificate authority and short time-outs.
#include "simplefin/http_client.hpp"

namespace simplefin::testing {

// Replaces the options of every later request in the process.
void set_client_options(ClientOptions options);
// Restores the defaults.
void reset_client_options();

}  // namespace simplefin::testing
