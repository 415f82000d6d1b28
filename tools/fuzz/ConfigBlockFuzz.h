// One input of the configuration-block fuzzer. The input is walked item by item by the block
// container, and read as a single item under each chip code that has classes
// of its own; whatever reads back must write the same bytes again when read a second time.
// Memory faults are for the sanitizers to find; the functions here report broken round trips.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "configblock/CDescCommon.h"
#include "configblock/CDescContainer.h"
#include "configblock/DescFactory.h"

namespace configblock_fuzz {

inline bool CheckItem(const BYTE* data, size_t size, BYTE chipCode)
{
    DescFrame frame;
    if (!ReadDescFrame(data, size, chipCode, frame) || frame.length == 0)
        return true;
    std::unique_ptr<CDescriptor> item(CreateDescriptor(frame.type, chipCode));
    if (!item->Parse(data, size))
        return true;
    if (item->m_length != frame.length)
        return false;
    if (auto* info = dynamic_cast<CDescCodeInfo*>(item.get()))
        info->SetCode(nullptr, 0);
    std::vector<BYTE> first(item->EmitLength());
    if (!item->Emit(first.data(), first.size()))
        return false;
    std::unique_ptr<CDescriptor> again(CreateDescriptor(frame.type, chipCode));
    if (!again->Parse(first.data(), first.size()))
        return false;
    if (auto* info = dynamic_cast<CDescCodeInfo*>(again.get()))
        info->SetCode(nullptr, 0);
    std::vector<BYTE> second(again->EmitLength());
    return again->Emit(second.data(), second.size()) && second == first;
}

enum class Rebuild { NotABlock, Refused, Done };

// Walks the input with the container and writes its items again through BuildHeader, AddDesc
// and OutputBlock, as the serial-number writer does.
inline Rebuild RebuildWithContainer(const BYTE* data, size_t size, std::vector<BYTE>& out)
{
    CDescContainer reader;
    reader.LoadBlock(data, size);
    const CDescHeader* header = reader.ReadHeader();
    if (!header || !header->HasSignature())
        return Rebuild::NotABlock;
    CDescContainer writer;
    writer.BuildHeader(*header, TRUE);
    BOOL walked = reader.WalkItems([&](CDescriptor& item) { return writer.AddDesc(&item) != 0; });
    if (!walked || !reader.AtEnd())
        return Rebuild::Refused;
    out.assign(writer.RunningLength() + writer.CodeBlobLength() + CDescContainer::kOutputSlack,
               0);
    if (!writer.OutputBlock(out.data(), out.size()))
        return Rebuild::Refused;
    out.resize(writer.OutputLength());
    return Rebuild::Done;
}

// A block the container walks to its end and rebuilds must walk again, and rebuilding that gives
// the same bytes.
inline bool CheckContainer(const BYTE* data, size_t size)
{
    std::vector<BYTE> first, second;
    if (RebuildWithContainer(data, size, first) != Rebuild::Done)
        return true;
    return RebuildWithContainer(first.data(), first.size(), second) == Rebuild::Done &&
           second == first;
}

// True when every round trip held.
inline bool CheckInput(const uint8_t* data, size_t size)
{
    bool ok = CheckContainer(data, size);
    for (BYTE chipCode : {BYTE(17), BYTE(21), BYTE(25)})
        ok = CheckItem(data, size, chipCode) && ok;
    return ok;
}

}  // namespace configblock_fuzz
