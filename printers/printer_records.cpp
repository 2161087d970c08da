// --show --records: a record a file, one line each, JSON Lines or CSV (the
// CSV's header line first). The records are made where the files are read
// (comparison/records.h), their lines in record_lines.h; this printer only
// strings them together.
#include "printers/printing.h"
#include "printers/record_lines.h"

namespace twinlens::cli {
namespace {

class RecordsPrinter : public Printer {
 public:
  explicit RecordsPrinter(const OutputOptions& options) : csv_(options.format == Format::Csv) {}

  std::string results_text(const std::vector<Result>&) const override { return ""; }
  std::string folder_start(const std::array<std::string, 2>&) const override {
    return csv_ ? record_csv_header() : "";
  }
  std::string entry_text(const FolderEntryReport&,
                         const std::array<std::string, 2>&) const override {
    return "";  // an entry that is no file: FIFOs and the like have no record
  }
  void add_entry(EntryStatus, const std::string& text, std::string& out) override { out += text; }
  std::string folder_finish(const FolderSummary&) override { return ""; }

 private:
  bool csv_;
};

}  // namespace

std::unique_ptr<Printer> make_records_printer(const OutputOptions& options) {
  return std::make_unique<RecordsPrinter>(options);
}

}  // namespace twinlens::cli
