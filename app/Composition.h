// The program's composition: what every Lua state is given, and what runs after it closes.
#pragma once

class Application;

// Hands the record its registrations, in the order of the complete system, and its shutdown steps.
void composeApplication(Application& application);
