#pragma once
// How the run reads a script line's name, and what an idle manager does with a line it is
// offered. Each manager's claim decision is a plain function of the line (ManagerClaims.h,
// script/InstructionTable.h) that its idle step uses, so that a tool reading scripts without a
// device takes every decision exactly as a run would.

#include <cstdint>
#include <string_view>

// The family: the first character of the name; a blank for an empty name.
inline char InstructionFamily(std::string_view name) {
    return name.empty() ? ' ' : name[0];
}

// The variant: the second character of the name; a blank when the name is shorter or that
// character is a decimal digit (so "Xs2" is "Xs", and "D1" is "D"). Later characters are
// ignored.
inline char InstructionVariant(std::string_view name) {
    if (name.size() < 2)
        return ' ';
    const char c = name[1];
    return (c >= '0' && c <= '9') ? ' ' : c;
}

enum class TClaimKind : uint8_t {
    Leave,   // not its line: a manager after it may take it
    Claim,   // it takes the line and starts at First
    Refuse,  // the run fails with "Invalid instruction (name=operand)", the line not taken
};

template <class TFirst>
struct TLineClaim {
    TClaimKind Kind = TClaimKind::Leave;
    TFirst First{};

    static TLineClaim Take(TFirst first) { return {TClaimKind::Claim, first}; }
    static TLineClaim Refused() { return {TClaimKind::Refuse, TFirst{}}; }
};
