#pragma once
// How much longer a timed bound may take under the sanitizers.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// factor under the sanitizers, 1 without them.
constexpr int SanitizerSlowdown(int factor) { return kSanitized ? factor : 1; }

// Their own cost on a timed end of the program (the leak check at exit
// among it).
constexpr int kSanitizerSlowdown = SanitizerSlowdown(3);
