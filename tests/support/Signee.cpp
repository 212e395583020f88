// A program that does nothing: the code-signature tests sign a copy of it
// with a throw-away certificate.
int main() { return 0; }
