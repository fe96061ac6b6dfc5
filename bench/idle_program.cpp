// A program that does nothing, linked as the utility is: the baseline of the
// peak memory benchmark, what the C library and the loader alone cost.
int main() { return 0; }
