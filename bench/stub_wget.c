/* A wget that exits at once: what is left of a start is listget's cost. */
int main(void) { return 0; }
