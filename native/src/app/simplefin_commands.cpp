// Commands of the bank-data side: the token claim and the account fetch (tasks on the pool,
// with no shared state and no lock while they wait on the network).
#include <utility>

#include "app/commands.hpp"
#include "simplefin/client.hpp"

namespace app {

namespace {

CommandResult simplefin_claim_token(std::string setup_token) {
  auto url = simplefin::claim_token(setup_token, simplefin::client_options());
  if (!url) return std::unexpected(std::move(url.error()));
  return Answer{nlohmann::ordered_json(std::move(*url))};
}

CommandResult simplefin_fetch_accounts(std::string access_url) {
  auto set = simplefin::fetch_accounts(access_url, simplefin::client_options());
  if (!set) return std::unexpected(std::move(set.error()));
  auto json = simplefin::to_json(*set);
  if (!json) return std::unexpected(std::move(json.error()));
  return Answer{RawJson{std::move(*json)}};
}

}  // namespace

void register_simplefin_commands(Dispatcher& dispatcher) {
  dispatcher.bind<std::string>("simplefin_claim_token", simplefin_claim_token);
  dispatcher.bind<std::string>("simplefin_fetch_accounts", simplefin_fetch_accounts);
}

}  // namespace app
