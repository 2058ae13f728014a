// A classic pcap file of TCP sessions on 127.0.0.1, written without capturing: Ethernet,
// IPv4 and TCP headers around the payloads that a test chooses, with the handshake first so
// that a packet tool sees whole streams. Checksums of TCP are left zero (packet tools do not
// check them unless asked). Owner thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace dissector_test {

class CCaptureWriter {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // One direction of a connection: from a client port to a server port on 127.0.0.1.
  struct Flow {
    std::uint16_t clientPort;
    std::uint16_t serverPort;
    std::uint32_t clientSeq = 1000;
    std::uint32_t serverSeq = 5000;
  };

  explicit CCaptureWriter(const std::string& path) : m_out(path, std::ios::binary | std::ios::trunc) {
    Put32(0xA1B2C3D4);
    Put16(2);
    Put16(4);
    Put32(0);
    Put32(0);
    Put32(65535);
    Put32(1);  // Ethernet
  }

  bool Ok() const { return static_cast<bool>(m_out); }

  // SYN, SYN-ACK, ACK.
  void Open(Flow& flow) {
    Segment(flow.clientPort, flow.serverPort, flow.clientSeq, 0, kSyn, {});
    Segment(flow.serverPort, flow.clientPort, flow.serverSeq, flow.clientSeq + 1, kSyn | kAck, {});
    ++flow.clientSeq;
    ++flow.serverSeq;
    Segment(flow.clientPort, flow.serverPort, flow.clientSeq, flow.serverSeq, kAck, {});
  }

  // The client sends payload as one segment.
  void Send(Flow& flow, const Bytes& payload) {
    Segment(flow.clientPort, flow.serverPort, flow.clientSeq, flow.serverSeq, kAck | kPsh, payload);
    flow.clientSeq += static_cast<std::uint32_t>(payload.size());
  }

  // The client sends payload cut into segments of at most segmentSize bytes.
  void SendInSegments(Flow& flow, const Bytes& payload, std::size_t segmentSize) {
    for (std::size_t at = 0; at < payload.size(); at += segmentSize) {
      const std::size_t n = std::min(segmentSize, payload.size() - at);
      Send(flow, Bytes(payload.begin() + static_cast<std::ptrdiff_t>(at),
                       payload.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
  }

 private:
  static constexpr std::uint8_t kSyn = 0x02;
  static constexpr std::uint8_t kPsh = 0x08;
  static constexpr std::uint8_t kAck = 0x10;

  void Segment(std::uint16_t from, std::uint16_t to, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags,
               const Bytes& payload) {
    Bytes frame;
    auto be16 = [&frame](std::uint16_t v) {
      frame.push_back(static_cast<std::uint8_t>(v >> 8));
      frame.push_back(static_cast<std::uint8_t>(v));
    };
    auto be32 = [&](std::uint32_t v) {
      be16(static_cast<std::uint16_t>(v >> 16));
      be16(static_cast<std::uint16_t>(v));
    };
    // Ethernet: two zero addresses, type IPv4.
    frame.insert(frame.end(), 12, 0);
    be16(0x0800);
    const std::size_t ipStart = frame.size();
    const std::uint16_t ipLength = static_cast<std::uint16_t>(20 + 20 + payload.size());
    frame.push_back(0x45);
    frame.push_back(0);
    be16(ipLength);
    be16(m_ipId++);
    be16(0x4000);  // don't fragment
    frame.push_back(64);
    frame.push_back(6);  // TCP
    be16(0);             // checksum, filled below
    be32(0x7F000001);
    be32(0x7F000001);
    std::uint32_t sum = 0;
    for (std::size_t i = ipStart; i < ipStart + 20; i += 2) sum += (frame[i] << 8) | frame[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const std::uint16_t checksum = static_cast<std::uint16_t>(~sum);
    frame[ipStart + 10] = static_cast<std::uint8_t>(checksum >> 8);
    frame[ipStart + 11] = static_cast<std::uint8_t>(checksum);
    be16(from);
    be16(to);
    be32(seq);
    be32(ack);
    frame.push_back(0x50);  // 20-byte header
    frame.push_back(flags);
    be16(65535);
    be16(0);
    be16(0);
    frame.insert(frame.end(), payload.begin(), payload.end());

    ++m_seconds;
    Put32(m_seconds);
    Put32(0);
    Put32(static_cast<std::uint32_t>(frame.size()));
    Put32(static_cast<std::uint32_t>(frame.size()));
    m_out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }

  // The file header and record headers in little-endian order, which the magic announces.
  void Put16(std::uint16_t v) {
    const char bytes[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    m_out.write(bytes, 2);
  }
  void Put32(std::uint32_t v) {
    Put16(static_cast<std::uint16_t>(v));
    Put16(static_cast<std::uint16_t>(v >> 16));
  }

  std::ofstream m_out;
  std::uint16_t m_ipId = 1;
  std::uint32_t m_seconds = 1798000000;
};

}  // namespace dissector_test
