#include "Run.h"

int main(int argc, char** argv) { return tessarine::shell::run(argc, argv); }
