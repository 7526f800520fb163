// A source of mid in a folder of high's row.
int part()
{
    return 0;
}
