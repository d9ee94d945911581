// The command line of ship and of summary --from.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ship/Ship.h"

namespace qxtrace {

class ShipCommand {
 public:
  void Add(CLI::App& app);           // the ship subcommand
  void AddFrom(CLI::App* summary);   // --from and its options on summary
  bool Chosen() const { return ship_ && ship_->parsed(); }
  bool From() const { return !from_.url.empty(); }
  const std::vector<std::string>& Logs() const { return job_.logs; }
  int Run();
  int RunFrom(const std::vector<std::string>& logs, const Filters& filters, bool json, const std::string& out);

 private:
  CLI::App* ship_ = nullptr;
  ShipJob job_;
  std::string utc_offset_ = "+00:00";
  unsigned jobs_ = 1;
  RemoteSummaryJob from_;
};

}  // namespace qxtrace
