// `tarnwell` serves; `tarnwell COMMAND ...` runs an operator's tool (see src/cli/).
#include "cli/cli.h"

int main(int argc, char** argv) { return tarnwell::cli::Main(argc, argv); }
