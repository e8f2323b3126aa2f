// Entry point of kobalin.
int main() { return 0; }
