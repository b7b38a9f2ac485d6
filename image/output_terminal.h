#pragma once

// Whether standard output is a terminal (a console on Windows), where a line of the file echoed
// as read could carry escape sequences to the operator's screen.
bool standardOutputIsTerminal();
