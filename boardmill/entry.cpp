// Program entry: the DOS-style console around the run.
#include "platform/console.h"
#include "boardmill/main.h"

int main() { return plat::run_program("boardmill", boardmill::main); }
