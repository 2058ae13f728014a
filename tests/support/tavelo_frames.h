// Blocks on a Tavelo stream as the tests see them: a stream cut into its blocks by the
// headers' lengths, and a block made to measure. Pure functions; safe from any thread.
// Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/message_header.h"

namespace test_support {

// One framed block as it stood on the stream.
struct TaveloFrame {
  std::uint16_t id = 0;
  std::vector<std::uint8_t> bytes;  // the whole block, header included
};

// Cuts a stream into blocks by their header lengths. A tail that is no whole block, or a
// length below the header's size, ends the parse: the result then holds what came before,
// complete is false and tailOffset is where the rest begins.
struct ParsedStream {
  std::vector<TaveloFrame> frames;
  bool complete = true;
  std::size_t tailOffset = 0;
};

inline ParsedStream ParseFrames(const std::vector<std::uint8_t>& stream) {
  ParsedStream parsed;
  std::size_t offset = 0;
  while (offset < stream.size()) {
    if (stream.size() - offset < kMessageHeaderSize) break;
    const MessageHeader header = ReadMessageHeader(stream.data() + offset);
    if (header.length < kMessageHeaderSize || header.length > stream.size() - offset) break;
    parsed.frames.push_back({header.id, {stream.begin() + offset, stream.begin() + offset + header.length}});
    offset += header.length;
  }
  parsed.complete = offset == stream.size();
  parsed.tailOffset = offset;
  return parsed;
}

// A block of size bytes: the header (id, size), then every body byte equal to fill.
inline std::vector<std::uint8_t> MakeBlock(std::uint16_t id, std::size_t size, std::uint8_t fill = 0) {
  std::vector<std::uint8_t> block(size, fill);
  if (size >= kMessageHeaderSize) WriteMessageHeader(block.data(), {id, static_cast<std::uint16_t>(size)});
  return block;
}

}  // namespace test_support
