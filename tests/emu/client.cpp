/*
 * Issues driver requests by raw ioctl and hands back what each call gave, without judging it.
 * Requests go through Call, which builds the packet; the helpers above it lay out the records, and
 * ReadRom, WriteRom and EraseRom chain them into start, poll and, for a read, fetch. No state is
 * kept between calls, so the descriptor and the address are passed in each time, and opening the
 * controller is left to the caller.
 */
#include "client.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace emutest {

Reply Call(int fd, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize)
{
    Packet packet;
    packet.InBuffer = in;
    packet.InSize = inSize;
    packet.OutBuffer = out;
    packet.OutSize = outSize;
    // A call that never writes this field reports 0xDEADBEEF as returned, which cannot be mistaken
    // for a count of 0.
    packet.BytesReturned = 0xDEADBEEF;
    errno = 0;
    Reply reply;
    reply.ret = ioctl(fd, code, &packet);
    reply.err = reply.ret == -1 ? errno : 0;
    reply.returned = packet.BytesReturned;
    return reply;
}

Reply FindDevice(int fd, uint16_t vendor, uint16_t device, uint32_t max, Found* found)
{
    // Entry bytes the driver leaves unwritten stay 0xA5 instead of passing for zeros.
    std::vector<uint8_t> buffer(12 + 12 * static_cast<size_t>(max), 0xA5);
    const FindHeader header = {vendor, device, max, 0};
    std::memcpy(buffer.data(), &header, sizeof header);
    Reply reply = Call(fd, Code(FIND_DEVICE), buffer.data(), 12, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (found && reply.ret == 0) {
        FindHeader answer;
        std::memcpy(&answer, buffer.data(), sizeof answer);
        found->found = answer.FoundCount;
        found->entries.clear();
        // Bounded by both sizes, since returned may exceed the buffer. With max 2 the buffer has
        // 36 bytes; a returned of 24 gives one entry, at offset 12.
        for (uint32_t off = 12; off + 12 <= reply.returned && off + 12 <= buffer.size(); off += 12) {
            FindEntry e;
            std::memcpy(&e, &buffer[off], 12);
            found->entries.push_back(e);
        }
    }
    return reply;
}

Reply AddressRequest(int fd, uint32_t number, uint32_t address)
{
    return Call(fd, Code(number), &address, 4, nullptr, 0);
}

SromRecord Record(uint32_t address, uint32_t offset, uint32_t length, uint32_t attribute, uint32_t parameter)
{
    SromRecord r;
    std::memset(&r, 0, sizeof r);
    r.DevAddr = address;
    r.Offset = offset;
    r.Length = length;
    r.Attribute = attribute;
    r.Parameter = parameter;
    return r;
}

Reply Srom(int fd, uint32_t number, SromRecord& record, bool answers)
{
    // An answer overwrites the request in the same record, so a caller reusing it must fill it
    // again.
    return Call(fd, Code(number), &record, kSromSent, answers ? &record : nullptr, answers ? kSromSent : 0);
}

static Status AskStatus(int fd, uint32_t number, uint32_t address)
{
    SromRecord r = Record(address);
    Status s;
    s.reply = Srom(fd, number, r, true);
    // After a failed call these may still be the request's zeros, so a word of 0 means done only
    // if reply.ret is 0.
    s.word = r.Attribute;
    s.count = r.Parameter;
    return s;
}

Status ReadStatus(int fd, uint32_t address) { return AskStatus(fd, READ_STATUS, address); }
Status WriteStatus(int fd, uint32_t address) { return AskStatus(fd, WRITE_STATUS, address); }

Reply ReadData(int fd, uint32_t address, uint32_t length, std::vector<uint8_t>& data)
{
    SromRecord r = Record(address, 0, length);
    data.assign(length, 0);
    Reply reply = Call(fd, Code(READ_DATA), &r, kSromSent, data.data(), length);
    // A failed fetch leaves length zero bytes in data, so its size alone does not show success.
    if (reply.ret == 0 && reply.returned <= length) data.resize(reply.returned);
    return reply;
}

Reply WriteSrom(int fd, uint32_t address, uint32_t offset, const std::vector<uint8_t>& data)
{
    uint32_t size = kSromSent + static_cast<uint32_t>(data.size());
    uint8_t* request = static_cast<uint8_t*>(std::calloc(size, 1));
    SromRecord header = Record(address, offset, static_cast<uint32_t>(data.size()));
    std::memcpy(request, &header, 20);
    // Data starts at byte 20, inside the 23 counted by kSromSent, so the request ends in three
    // zero bytes: 4 data bytes fill 20 to 23 of 27.
    if (!data.empty()) std::memcpy(request + 20, data.data(), data.size());
    Reply reply = Call(fd, Code(WRITE_SROM), request, size, nullptr, 0);
    std::free(request);
    return reply;
}

template <typename Poll>
static bool PollUntilDone(std::vector<Status>& polls, int maxPolls, Poll poll)
{
    for (int i = 0; i < maxPolls; ++i) {
        Status s = poll();
        polls.push_back(s);
        // A zero lower half ends the polling, but success needs the whole word to be 0: 0x00010000
        // stops with false, 0x00000001 polls again. The deciding status is already in polls.
        if (s.reply.ret != 0 || (s.word & 0xFFFF) == 0) return s.reply.ret == 0 && s.word == 0;
    }
    return false;
}

ReadOutcome ReadRom(int fd, uint32_t address, uint32_t offset, uint32_t length, int maxPolls)
{
    ReadOutcome out;
    SromRecord r = Record(address, offset, length, 0x80, 0xE0);
    out.start = Srom(fd, READ_SROM, r, false);
    if (out.start.ret != 0) return out;
    if (!PollUntilDone(out.polls, maxPolls, [&] { return ReadStatus(fd, address); })) return out;
    // Fetches the count from the last status, not the length asked for; a true result means polls
    // has at least one entry.
    out.fetch = ReadData(fd, address, out.polls.back().count, out.data);
    return out;
}

WriteOutcome WriteRom(int fd, uint32_t address, uint32_t offset, const std::vector<uint8_t>& data, int maxPolls)
{
    WriteOutcome out;
    out.start = WriteSrom(fd, address, offset, data);
    // The result is dropped: callers tell success, failure and running out of polls apart by the
    // last entry of polls.
    if (out.start.ret == 0) PollUntilDone(out.polls, maxPolls, [&] { return WriteStatus(fd, address); });
    return out;
}

WriteOutcome EraseRom(int fd, uint32_t address, uint32_t length, int maxPolls)
{
    WriteOutcome out;
    SromRecord r = Record(address, 0, length, 0x80, 0xE0);
    out.start = Srom(fd, ERASE_SROM, r, false);
    if (out.start.ret == 0) PollUntilDone(out.polls, maxPolls, [&] { return WriteStatus(fd, address); });
    return out;
}

uint32_t WriteResult(int fd, uint32_t address, Reply* reply)
{
    SromRecord r = Record(address);
    Reply rep = Srom(fd, WRITE_RESULT, r, true);
    if (reply) *reply = rep;
    return r.Parameter;
}

} // namespace emutest
