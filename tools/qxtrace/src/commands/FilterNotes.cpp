// What the filters found, said when it is nothing.
#include "commands/FilterNotes.h"

#include <cctype>

namespace qxtrace {

FilterNotes::FilterNotes(const Filters& filters, AnnotatedVisitor& target)
    : filters_(filters),
      target_(&target),
      connection_seen_(filters.connections.size(), false),
      kind_seen_(filters.kinds.size(), false),
      unseen_(filters.connections.size() + filters.kinds.size()) {}

void FilterNotes::Note(const AnnotatedRequest& a) {
  const RequestRecord& r = a.record;
  ++requests_;
  if (a.kept) ++kept_;
  // Each value is looked for until a request shows it, so a long log costs
  // nothing here once every value was seen.
  if (unseen_) {
    dbi_shown_ = dbi_shown_ || !r.dbi.empty();
    for (size_t i = 0; i < connection_seen_.size(); ++i) {
      if (!connection_seen_[i] && Filters::SameConnection(filters_.connections[i], r.connection)) {
        connection_seen_[i] = true;
        --unseen_;
      }
    }
    for (size_t i = 0; i < kind_seen_.size(); ++i) {
      if (!kind_seen_[i] && Filters::SameKind(filters_.kinds[i], r)) {
        kind_seen_[i] = true;
        --unseen_;
      }
    }
  }
}

void FilterNotes::Report(std::ostream& err) const {
  bool named = false;
  for (size_t i = 0; i < connection_seen_.size(); ++i) {
    if (connection_seen_[i]) continue;
    err << "qxtrace: no connection " << filters_.connections[i] << " in the logs\n";
    named = true;
  }
  for (size_t i = 0; i < kind_seen_.size(); ++i) {
    if (kind_seen_[i]) continue;
    err << "qxtrace: no request of the kind " << filters_.kinds[i] << " in the logs";
    // A DBI name is matched where the log shows it, and by default it
    // shows none: the value may well be right.
    const std::string& k = filters_.kinds[i];
    std::string head = k.substr(0, 4);
    for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!dbi_shown_ && k.size() > 4 && head == "DBI_") {
      err << ": they show no DBI names (the trace writes them with ShowDBINames=1); give the title, as in \"FETCH NEXT\"";
    }
    err << "\n";
    named = true;
  }
  if (!named && filters_.Any() && kept_ == 0) {
    err << "qxtrace: the filters keep none of the " << requests_ << " requests of the logs\n";
  }
}

bool ReadFiltered(const std::vector<std::string>& logs, const ReadOptions& read, const AnnotateOptions& options,
                  AnnotatedVisitor& target, std::ostream& err, std::string* error) {
  // Without filters there is nothing to note: the records go straight to
  // the consumer, one call per request fewer.
  if (!options.filters.Any()) return ReadAnnotated(logs, read, options, target, error);
  FilterNotes notes(options.filters, target);
  if (!ReadAnnotated(logs, read, options, notes, error)) return false;
  notes.Report(err);
  return true;
}

}  // namespace qxtrace
