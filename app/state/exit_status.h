// The process's exit status: 0 unless an error the game cannot go on after set a failure
// (the entry returns it when the program ends).
#pragma once

int ExitStatus();
void SetExitStatus(int status);
