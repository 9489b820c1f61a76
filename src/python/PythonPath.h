// Makes the Python folder that ships beside the program importable.
#pragma once

// Appends the folder "python" of the program's location, as UTF-8, to
// sys.path. Needs a running interpreter and its GIL; without an interpreter
// it logs an error and does nothing.
void InitSkimage();
