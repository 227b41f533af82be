#pragma once
// Registration of the command bodies, one function per area.
#include "app/dispatcher.hpp"

namespace app {

// Every body that is built, in all areas.
void register_commands(Dispatcher& dispatcher);

// The terms marker and the data path.
void register_data_folder_commands(Dispatcher& dispatcher);

// The document vault: PIN set-up, unlock and lock, documents, imports, inbox, attachments.
void register_vault_commands(Dispatcher& dispatcher);

// The finance ledger: transactions, accounts, categories and the spending summary.
void register_finance_commands(Dispatcher& dispatcher);

// The bank-data client, the synchronisation and the stored access URL.
void register_simplefin_commands(Dispatcher& dispatcher);

}  // namespace app
