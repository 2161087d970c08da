# Writes OUTPUT, a header that holds the report's style sheet and script
# (CSS, JS) as string constants, so that they are edited as the files they
# are and still built into the program.
cmake_minimum_required(VERSION 3.25)
set(text "// Made by report/embed.cmake from report.css and report.js; edit those.\n#pragma once\n")
foreach(pair IN ITEMS "kReportCss:${CSS}" "kReportJs:${JS}")
  string(FIND "${pair}" ":" colon)
  string(SUBSTRING "${pair}" 0 ${colon} name)
  math(EXPR start "${colon} + 1")
  string(SUBSTRING "${pair}" ${start} -1 path)
  file(READ "${path}" content)
  string(FIND "${content}" ")twinlens_asset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the raw string's closing delimiter")
  endif()
  string(APPEND text "inline constexpr char ${name}[] = R\"twinlens_asset(${content})twinlens_asset\";\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
