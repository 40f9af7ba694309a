// Program entry: the DOS-style console around the run.
#include "platform/console.h"
#include "pixmill/main.h"

int main() { return plat::run_program("pixmill", pixmill::main); }
