// Small string helpers of the topology daemon's configuration code.
//
// Blocks returned here come from cpp_malloc and are released with ccst_free. None of
// them locks; any thread may call them on its own data.
#pragma once

// A counted copy of s (s must not be null).
char* copy_string(const char* s);

// One counted block holding s1, its NUL, s2 and its NUL.
char* make_2_strings(const char* s1, const char* s2);

// *s1, *s2 := new counted copies of the two strings of a make_2_strings block; 0.
int get_2_strings(const char* block, char** s1, char** s2);

// Replaces str in place by what follows its first c; empty when str holds no c.
void remove_first_word(char* str, char c);

// Cuts str just after its last c that is not its final character (the c stays);
// empty when there is none ("a/b/c" with '/' gives "a/b/").
void remove_last_word(char* str, char c);

// Writes "\n******************** <text>: syntax error *******\n\n" to standard error.
void syntax_error(const char* text);
