// syncer_host: the stand-in for the desktop front end. It starts the sync
// engine for one account through the front end's application bridge,
// syncs the account into a replica folder, saves one local edit, stops and
// prints what it did (or runs a script of bridge calls instead). Without --server it brings its own
// service: the loopback fake, seeded with a generated account.
//
// Exit status: 0 when the sync (and the save) completed, 1 when it did
// not, 2 for a bad command line.

#include <iostream>

#include "desktop/host/host_main.h"

int main(int argc, char** argv) {
  syncer::host::HoldTheEndUntilExit();
  return syncer::host::HostMain(argc, argv, std::cout, std::cerr);
}
