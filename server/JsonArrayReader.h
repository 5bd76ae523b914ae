// The elements of a JSON array read one at a time from a stream, so a dump
// of any size is imported in the memory of its largest entry.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::directory {

class JsonArrayReader {
 public:
  // An element larger than this is refused rather than held.
  static constexpr size_t kMaxElement = 1 << 20;

  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  explicit JsonArrayReader(std::istream& in) : in_(in) {}

  // The next element's text, or nothing after the closing bracket. Throws
  // Error when the input is not an array (a byte offset in the message); an
  // element's own syntax is for its parser to judge.
  std::optional<std::string> next();

 private:
  int get();  // the next byte, or -1 at the end
  int peekNonSpace();

  std::istream& in_;
  size_t offset_ = 0;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace velmora::directory
