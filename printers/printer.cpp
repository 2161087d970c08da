/*
 * Chooses the printer for the output options. The --records flag wins first, then --brief, and
 * only after those the format. Text, and JsonLines without --records, fall through to the text
 * printer.
 */
#include "printers/printer.h"

#include "printers/printing.h"

namespace twinlens::cli {

std::unique_ptr<Printer> make_printer(const OutputOptions& options) {
  if (options.records) return make_records_printer(options);
  if (options.brief) return make_brief_printer(options);
  switch (options.format) {
    case Format::Json:
      return make_json_printer(options);
    case Format::Csv:
      return make_csv_printer(options);
    case Format::Markdown:
      return make_markdown_printer(options);
    case Format::JsonLines:  // records alone, above
      break;
    case Format::Text:
      break;
  }
  return make_text_printer(options);
}

// Only the text format colours its rows, so only it needs the terminal asked.
bool shows_colour(Format format) {
  return format == Format::Text;
}

}  // namespace twinlens::cli
