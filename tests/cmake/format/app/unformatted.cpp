// Unformatted on purpose: the format check must name this file.
int   badly( int a ){return a;}
