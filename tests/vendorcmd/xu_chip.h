// A small extension-unit device for the wire tests: it takes 8-byte commands on selector 10,
// serves data-in chunks on selector 11 from a source buffer (from its start at each command),
// keeps data-out chunks, answers GET_LEN with the size last asked for, and after a failure
// latches an error status: every request but the status read then stalls until the clear block.
#pragma once
#include <algorithm>
#include <functional>

#include "vendorcmd/ExtUnit.h"
#include "vendorcmd/fake_usb.h"

namespace vcmdtest {

class XuChip {
public:
    Bytes source = Pattern(0x20000);
    Bytes written;                     // the bytes of every data-out chunk, padding included
    BYTE errorStatus = VCMD_STS_ERR_LEN;  // latched by an injected stall
    int lengthReply = -1;              // GET_LEN answer; -1: the size last asked for
    bool signature = true;             // 00 D0 answers "TESSAMO\0"
    // Chooses the end of transfer number n (1-based); null: every transfer succeeds.
    std::function<Answer(size_t n, const Transfer&)> fault;

    Answer operator()(const Transfer& t, BYTE* data, DWORD& moved) {
        const size_t n = ++count_;
        const Answer how = fault ? fault(n, t) : Answer::ok;
        if (how == Answer::disconnect) return how;
        if (how == Answer::stall) {
            latched_ = true;
            status_ = errorStatus;
            return how;
        }
        const bool command = t.selector() == 10;
        if (command && t.in) {
            std::fill(data, data + t.length, 0);
            data[0] = status_;
            data[1] = opcode_;
            return Answer::ok;
        }
        if (command && t.out.size() == 8 && t.out[0] == 0xFF) {
            latched_ = false;
            status_ = VCMD_STS_CMD;
            return Answer::ok;
        }
        if (latched_) return Answer::stall;
        if (command) {
            opcode_ = t.out[1];
            position_ = 0;
            if (opcode_ == 0x16) asked_ = static_cast<WORD>(t.out[4] | t.out[5] << 8);
            return Answer::ok;
        }
        if (t.request == 0x85) {
            const WORD size = lengthReply < 0 ? asked_ : static_cast<WORD>(lengthReply);
            data[0] = static_cast<BYTE>(size);
            data[1] = static_cast<BYTE>(size >> 8);
            return Answer::ok;
        }
        if (t.in) {
            Serve(data, t.length);
        } else {
            written.insert(written.end(), t.out.begin(), t.out.end());
        }
        moved = t.length;
        return Answer::ok;
    }

private:
    void Serve(BYTE* data, DWORD length) {
        if (opcode_ == 0xD0) {
            static const BYTE kWrong[8] = {'T', 'E', 'S', 'S', 'A', 'M', 'X', 0};
            const BYTE* answer = signature ? kExtUnitVendorSignature : kWrong;
            std::fill(data, data + length, 0);
            std::copy(answer, answer + std::min<DWORD>(8, length), data);
            return;
        }
        for (DWORD i = 0; i < length; ++i) data[i] = source[(position_ + i) % source.size()];
        position_ += length;
    }

    size_t count_ = 0;
    bool latched_ = false;
    BYTE status_ = VCMD_STS_CMD;
    BYTE opcode_ = 0;
    size_t position_ = 0;
    WORD asked_ = 8;
};

}  // namespace vcmdtest
