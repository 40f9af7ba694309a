// The whole board job, run inside the console (entry.cpp).
#pragma once

namespace boardmill {

// Returns the exit status; failures end the run through plat::quit.
int main();

}  // namespace boardmill
