// Making a NATS message with headers from their bytes, without the client's header table.
//
// natsMsgHeader_Set builds a hash table for each message (a table, a copy of each name and
// value, a node for each value), the publish walks it twice to write the block, and the
// client's collector thread frees it all when the message is destroyed: for a relay that
// publishes a short message with two short headers, most of the cost of the publish. The
// client also makes messages whose header block is kept as bytes and written out as it is
// (a received message that is published again is one), through a function that its library
// exports but its header does not declare. CreateMsgWithHeaders writes the block itself and
// makes the message that way where that function is known to behave so: a client of major
// version 3 whose message, made once from a probe block, reads back with the subject,
// payload and header given. Anywhere else, and for a payload above kMostPreparedPayload
// (whose copy costs more than the table), it makes the message through natsMsg_Create and
// natsMsgHeader_Set. Either way the subscriber receives the same block, byte for byte:
// "NATS/1.0\r\n", "Name: value\r\n" for each field in the order given, "\r\n".
// tests/integration/bus/router_wire_test.cpp compares both with what a real server delivers.
//
// Safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/bus/nats_handles.h"

struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// Payloads up to this size are copied behind the prepared block on the stack.
inline constexpr std::size_t kMostPreparedPayload = 4096;
// Header blocks up to this size are prepared; a longer one goes through the client's calls.
inline constexpr std::size_t kMostPreparedHeaderBytes = 256;

// The message for subject with the fields as its headers and length bytes of data as its
// payload, in *out; NATS_OK, else the client's failure (*out is then null). Names must be
// header names and values safe header values (IsSafeHeaderValue): NATS_INVALID_ARG otherwise.
natsStatus CreateMsgWithHeaders(const char* subject, std::span<const HeaderField> fields, const char* data, int length,
                                NatsMsgPtr* out);

// The size of the block prepared for fields, or 0 when they are not prepared (no field, or a
// block above kMostPreparedHeaderBytes): the client's header calls make that message.
std::size_t PreparedBlockSize(std::span<const HeaderField> fields);

// Whether the prepared blocks are in use in this process (the probe's verdict); for tests
// and the benchmark's notes.
bool PreparedHeadersInUse();

// Writes length bytes of data over the payload of msg, a message that CreateMsgWithHeaders
// made from a prepared block, so that the message can be published again with another
// payload of the same size. The client keeps such a payload as a copy in the message's own
// allocation and a publish reads it from there; the probe also writes over its message's
// payload and reads the message back. False, and nothing written, where the probe did not
// vouch for that or length is not the payload's length.
bool RewritePreparedPayload(natsMsg* msg, const char* data, int length);

// For tests: makes the message through the client's header calls whatever the probe said.
natsStatus CreateMsgWithHeaderCalls(const char* subject, std::span<const HeaderField> fields, const char* data,
                                    int length, NatsMsgPtr* out);
