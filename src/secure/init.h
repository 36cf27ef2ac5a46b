#pragma once

namespace secure {

// Initialises libsodium (CPU feature detection, the random source). Call it
// once early in main; every operation of the package also makes sure of it
// on first use. A library that cannot start, or a random source that fails
// later, ends the process: nothing here may go on without randomness.
void Init();

}  // namespace secure
