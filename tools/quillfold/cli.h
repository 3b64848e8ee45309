// The quillfold command-line tool, as a library so that tests can reach it.
// Exit status: 0 ok, 1 differences found (-d), 2 error.
#pragma once

int quillfold_main(int argc, char** argv);
