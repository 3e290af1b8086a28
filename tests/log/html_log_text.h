// What an HTML log file holds, as the log tests and the client's SetLog test
// read it back.
#pragma once

#include <cstddef>
#include <string>

const std::string kHeaderStart = "<p style='color:#0000ff;'>";
const std::string kErrorPrefix = "<div style='color:#ff0000;'>Error: ";
const std::string kWaringPrefix = "<div style='color:#999922;'>Waring: ";
const std::string kRecordPrefix = "<div style='color:#44aa22;'>Record: ";

// The length of the header paragraph that starts `content` at `offset`, or 0
// when none starts there.
inline size_t HeaderLength(const std::string& content, size_t offset = 0) {
  if (content.compare(offset, kHeaderStart.size(), kHeaderStart) != 0) return 0;
  const size_t end = content.find("</p>", offset);
  return end == std::string::npos ? 0 : end + 4 - offset;
}
