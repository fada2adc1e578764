/*
 * Hands the whole command line to process_main and does nothing else.
 */
#include "launcher/process_main.h"

int main(int argc, char** argv) { launcher::process_main(argc, argv); }
