// The shared renderer headers, each compiled alone in a translation unit of its own and linked
// with the engine library only: none of them needs a back end.
int main()
{
    return 0;
}
