#pragma once
// The retry rule of camera commands: a command that fails is sent once more;
// a second failure is the command's failure.

inline constexpr int kCommandAttempts = 2;

// For a caller that sends each attempt on its own (and rests in between):
// notes an attempt that succeeded or not; true when the command is done with
// (it succeeded, or that was its last attempt), false when it is to be sent
// again. `attempt` counts the attempts and is reset once it is done with.
inline bool AttemptOver(int& attempt, bool succeeded)
{
    ++attempt;
    if (!succeeded && attempt < kCommandAttempts)
        return false;
    attempt = 0;
    return true;
}

// Runs `attempt` (true on success) until it succeeds, at most
// kCommandAttempts times; true when it did.
template <typename Attempt>
bool WithRetry(Attempt attempt)
{
    for (int i = 0; i < kCommandAttempts; ++i)
        if (attempt())
            return true;
    return false;
}
