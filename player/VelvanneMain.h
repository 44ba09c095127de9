#pragma once
// The program's main block.

int VelvanneMain(int argc, char** argv);
