#include "shell_main.h"

int main(int argc, char** argv) { orvex::shell_main(argc, argv); }
