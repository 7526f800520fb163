// A library the table does not list.
int unlisted()
{
    return 0;
}
