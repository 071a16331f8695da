// What the conversion itself finds wrong with the files it is given, where the system
// reported no error: chiefly which rule of the VOC format the input breaks.
#pragma once

#include "platform/result.h"

#include <cstdint>

namespace tarnwick {

enum class ConversionFault : std::uint8_t {
    None,
    Empty,
    // No version mark (0A 01 29 11) within the first 201 bytes: what the file looks like.
    NoVersionMark,
    NoVersionMarkInAVoc120,
    NoVersionMarkInAWav,
    NoVersionMarkNorHeader,
    // The version mark on the last byte: no sound after it.
    NothingAfterTheMark,
    // The output's name stands for the input.
    SameFileAsInput,
};

inline Failed failure(Step step, ConversionFault fault) {
    Failed failed = failure(step);
    failed.finding = static_cast<std::uint8_t>(fault);
    return failed;
}

// What the conversion found, where a failure is its finding.
inline ConversionFault conversionFaultOf(const Failed &failed) {
    return static_cast<ConversionFault>(failed.finding);
}

} // namespace tarnwick
