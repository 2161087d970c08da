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
    case Format::Html:
      return make_html_printer(options);
    case Format::JsonLines:  // records alone, above
      break;
    case Format::Text:
      break;
  }
  return make_text_printer(options);
}

std::string wrapped(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t line = 0;  // characters on the current line
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\n') {
      out += '\n';
      line = 0;
      ++at;
      continue;
    }
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = text.find_first_of(" \n", at);
    if (end == std::string::npos) end = text.size();
    const std::size_t length = end - at;
    if (line > 0 && line + 1 + length > width) {
      out += '\n';
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out.append(text, at, length);
    line += length;
    at = end;
  }
  return out;
}

bool shows_colour(Format format) {
  return format == Format::Text;
}

}  // namespace twinlens::cli
