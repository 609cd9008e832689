// Needs a throw helper the lean runtime has no stand-in for (std::stoi's
// invalid argument), so that the library's own helpers come in with the
// exception runtime: its link must fail.
#include <string>

int main(int argc, char** argv) { return argc > 1 ? std::stoi(argv[1]) : 0; }
