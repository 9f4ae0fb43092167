// pomly-regsvr's entry point.
#include <string>
#include <vector>

#include "update/regsvr/regsvr.h"

// Passes the arguments after the program name to RegsvrMain and exits with its code.
int main(int argc, char** argv) { return update::RegsvrMain(std::vector<std::string>(argv + 1, argv + argc)); }
