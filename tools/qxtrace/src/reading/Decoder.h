// Turns the bytes of a log into UTF-8 text: guesses the encoding (UTF-16 LE
// with or without its byte-order mark, or UTF-8), finds line ends on code
// unit boundaries, and decodes. Code units that are not text (unpaired
// surrogates, bad UTF-8) become kInvalidMark so that the line parser can
// skip and count the line; NUL stays NUL, for the same reason.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qxtrace {

enum class Encoding { Utf16Le, Utf8 };

struct EncodingGuess {
  Encoding encoding = Encoding::Utf16Le;
  size_t bom_bytes = 0;
  const char* name = "UTF-16LE";
};

constexpr char kInvalidMark = '\x01';

// Guesses from the first bytes of a file (a few kilobytes are plenty).
EncodingGuess GuessEncoding(const unsigned char* p, size_t n);

// The length of [p, p+n) up to and including its last line end ("\n" as a
// whole code unit); 0 when it holds none.
size_t CompleteLinesLength(Encoding e, const unsigned char* p, size_t n);

// What the decoder saw of the text's lines while it wrote them, so that the
// line splitter need not read the text again: where each line ends, and
// the lines that hold a character other than printable ASCII, a tab or a
// carriage return (a control, a NUL, a mark of bad text, or in UTF-16 any
// character beyond ASCII, whose line is longer in the file than here),
// which the splitter then reads closely. Positions are in
// the decoded text. The room for line ends is kept from text to text and
// has one more than there are: the decoder writes the next one before it
// knows whether there is one.
struct LineMarks {
  std::unique_ptr<size_t[]> ends;  // every "\n", in order: ends[0, end_count)
  size_t end_count = 0;
  size_t end_room = 0;
  std::vector<size_t> odd;  // at least one such character of each line that holds any, in order
};
// The most bytes that decoding n bytes can give.
size_t DecodedCapacity(Encoding e, size_t n);
// Writes the UTF-8 form of [p, p+n) to out (DecodedCapacity bytes) and
// returns its length; *marks is cleared and filled. For UTF-16 an odd last
// byte is left out (the caller counts it as a cut line).
size_t Decode(Encoding e, const unsigned char* p, size_t n, char* out, LineMarks* marks);
// The same without the vector instructions that Decode uses where the
// machine has them (exposed for tests, which hold the two to one result).
size_t DecodePortable(Encoding e, const unsigned char* p, size_t n, char* out, LineMarks* marks);

}  // namespace qxtrace
