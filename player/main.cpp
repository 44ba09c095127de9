#include "player/VelvanneMain.h"

int main(int argc, char** argv) { return VelvanneMain(argc, argv); }
