// The writers' output buffer: its growth, the rare path.
#include "outputs/TextBuffer.h"

namespace qxtrace {

void TextBuffer::Grow(size_t n) {
  size_t room = room_ ? room_ : 256;
  while (room - size_ < n) room *= 2;
  std::unique_ptr<char[]> next(new char[room]);
  if (size_) std::memcpy(next.get(), data_.get(), size_);
  data_ = std::move(next);
  room_ = room;
}

}  // namespace qxtrace
