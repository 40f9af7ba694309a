// pixmill's run as a whole.
#pragma once

namespace pixmill {

// The whole run on the console: the source picture's name, the settings,
// the passes. Returns the exit status (or ends the run through quit).
int main();

}  // namespace pixmill
